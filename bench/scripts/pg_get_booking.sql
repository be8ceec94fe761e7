-- The three selects of one booking read: the booking, its passenger, its driver.
\set i random(101, :bookings)
\set p 1 + :i % :passengers
\set d 1 + :i % :drivers
SELECT booking_id , passenger_id , driver_id ,  booking_status , departure_address,destination_address,pickup_date,duration,distance FROM kindrel.bookings WHERE booking_id = '00000000-0000-4000-a000-' || lpad(:i, 12, '0');
SELECT alias, last_name, first_name, grade, picture, verified_identity, operator, preferences, passenger_id FROM kindrel.passengers WHERE passenger_id = '00000000-0000-4000-9000-' || lpad(:p, 12, '0');
SELECT driver_departure_route, driver_radius, last_name, first_name, grade, alias, picture, verified_identity, preferences, availabilities_type, availabilities, operator , driver_id , car FROM kindrel.drivers WHERE driver_id = '00000000-0000-4000-8000-' || lpad(:d, 12, '0');
